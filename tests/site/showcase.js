// The site's kit at work, as a site developer would write it: a clip sent in pieces to the storage
// server with per-piece MD5, fetched back with a live progress bar, and played from disk. It runs
// when the page is given the storage server's port and a clip (scripts/demo does) and reports to the
// test server like the checks below it.
import { desktop } from "/sdk/index.js";
import { downloadWithResume } from "/sdk/examples/download-with-resume.js";
import { playLocalClip } from "/sdk/examples/play-local-clip.js";
import { uploadInPieces } from "/sdk/examples/upload-in-pieces.js";

const params = new URLSearchParams(location.search);
const vn = desktop();
const $ = (id) => document.getElementById(id);

function report(name, ok, detail) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ page: location.pathname, name, ok, detail }) })
    .catch(() => {});
}

const megabytes = (bytes) => (bytes / 1048576).toFixed(1) + " MB";

async function upload(storage, clip) {
  const piecesShown = $("pieces");
  const [entry] = await vn.invoke("vn_stat", { paths: [clip] });
  const pieceSize = Math.max(65536, Math.ceil(entry.size / 12 / 4096) * 4096);
  const count = Math.ceil(entry.size / pieceSize);
  const cells = Array.from({ length: count }, (_, n) => {
    const cell = document.createElement("div");
    cell.className = "piece";
    cell.innerHTML = `<b>piece ${n + 1}</b><span>waiting</span>`;
    piecesShown.appendChild(cell);
    return cell;
  });
  // The third piece's first try loses its connection part way, as uploads over Wi-Fi do.
  const resent = new Set();
  const linkFor = (n, attempt) => {
    if (attempt > 1) resent.add(n + 1);
    cells[n].className = "piece sending" + (attempt > 1 ? " retried" : "");
    cells[n].lastChild.textContent = attempt > 1 ? "sending again" : "sending";
    const fault = n === 2 && attempt === 1 ? "&fault=close-after:20000" : "";
    return `http://127.0.0.1:${storage}/upload/${entry.name}?piece=${n}${fault}`;
  };
  const done = new Proxy({}, {
    set(record, n, piece) {
      record[n] = piece;
      cells[n].classList.remove("sending");
      cells[n].classList.add("done");
      cells[n].lastChild.textContent = "md5 " + piece.md5.slice(0, 12) + "…";
      return true;
    },
  });
  await uploadInPieces(vn, { key: "showcase-up", path: clip, size: entry.size, pieceSize, linkFor, done, tries: 3 });
  const matching = Object.values(done).every((piece) => piece.etag === `"${piece.md5}"`);
  const again = resent.size ? `; piece ${[...resent].join(", ")} sent again after its connection dropped` : "";
  $("upload-state").textContent =
    `${count} pieces, ${megabytes(entry.size)}${again}; every MD5 matches the storage's ETag`;
  return { entry, pieces: count, matching };
}

async function download(storage, entry) {
  const got = await downloadWithResume(vn, {
    key: "showcase-down",
    url: `http://127.0.0.1:${storage}/${entry.name}?fault=slow:25`,
    rel: "showcase/" + entry.name,
    size: entry.size,
    conns: 2,
    onProgress: (part) => {
      $("download-percent").textContent = Math.floor(part * 100) + "%";
      $("download-bar").style.width = (part * 100).toFixed(1) + "%";
      $("download-state").textContent = `${megabytes(part * entry.size)} of ${megabytes(entry.size)}`;
    },
  });
  $("download-percent").textContent = "100%";
  $("download-bar").style.width = "100%";
  $("download-state").textContent = `${megabytes(got.bytes)} in ${got.ms} ms to ${got.path}`;
  return got;
}

async function play(path) {
  const video = $("player");
  await playLocalClip(vn, video, path);
  await new Promise((playing) => {
    const check = () => (video.currentTime > 0.5 ? playing() : setTimeout(check, 100));
    check();
  });
  $("play-state").textContent = `${video.videoWidth} × ${video.videoHeight}, playing from ${new URL(video.src).host}`;
  return { width: video.videoWidth, time: video.currentTime };
}

async function showcase(storage, clip) {
  $("showcase").hidden = false;
  vn.ready(); // the page shows something: the splash can go
  try {
    const sent = await upload(storage, clip);
    const got = await download(storage, sent.entry);
    const shown = await play(got.path);
    await report("showcase", sent.matching && got.bytes === sent.entry.size && shown.width > 0,
                 { pieces: sent.pieces, bytes: got.bytes, video: shown });
  } catch (error) {
    await report("showcase", false, `failed (${error.code ?? error.name}): ${error.message}`);
  }
}

if (vn && params.has("storage") && params.has("clip"))
  showcase(params.get("storage"), params.get("clip"));
