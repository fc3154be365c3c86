// Downloads a file into the download folder with a live progress fraction. A download that fails or
// is stopped (by aborting `signal`) keeps what it has on disk, so calling this again, even after a restart, goes on from
// there; a link that ran out needs a new one from the service.
export async function downloadWithResume(vn, { key, url, rel, size, conns, onProgress, signal, tries = 3 }) {
  const stop = vn.listen("vn-progress", ({ parts }) => {
    if (key in parts) onProgress(parts[key] / size);
  });
  try {
    for (let attempt = 1; ; attempt++) {
      try {
        return await vn.invoke("vn_get", { key, url, rel, size, conns }, { signal });
      } catch (error) {
        if (error.code === "cancelled" || error.code === "link_ran_out" || attempt === tries) throw error;
      }
    }
  } finally {
    stop();
  }
}
