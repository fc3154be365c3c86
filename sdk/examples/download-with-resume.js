// Downloads a file into the download folder with a live progress fraction. A download that fails or
// is stopped keeps what it has on disk, so calling this again, even after a restart, goes on from
// there; a link that ran out needs a new one from the service.
export async function downloadWithResume(vn, { key, url, rel, size, conns, onProgress, tries = 3 }) {
  const stop = vn.listen("vn-progress", ({ parts }) => {
    if (key in parts) onProgress(parts[key] / size);
  });
  try {
    for (let attempt = 1; ; attempt++) {
      try {
        return await vn.invoke("vn_get", { key, url, rel, size, conns });
      } catch (text) {
        if (text === "cancelled" || text === "the link ran out" || attempt === tries) throw text;
      }
    }
  } finally {
    stop();
  }
}
