// Sends a file in pieces to the upload links the site's service hands out, each piece with the MD5
// of its bytes, and sends a piece again when it failed. `done` is the page's record of accepted
// pieces: keep it (with vn_store_set, say) and pass it back after a failure or a restart, and the
// upload goes on from the first piece that is missing.
export async function uploadInPieces(vn, { key, path, size, pieceSize, linkFor, done = {}, tries = 3 }) {
  for (let n = 0; n * pieceSize < size; n++) {
    if (done[n]) continue;
    const offset = n * pieceSize;
    const len = Math.min(pieceSize, size - offset);
    for (let attempt = 1; !done[n]; attempt++) {
      let piece;
      try {
        const url = await linkFor(n, attempt);
        piece = await vn.invoke("vn_put", { key, path, offset, len, url, headers: {}, premd5: true });
      } catch (error) {
        if (error.code === "cancelled" || attempt === tries) throw error; // vn_abort(key), or out of tries
        continue;
      }
      if (piece.status >= 200 && piece.status < 300)
        done[n] = { etag: piece.etag, md5: piece.md5 };
      else if (attempt === tries)
        throw new Error(`storage answered ${piece.status}: ${piece.body}`);
    }
  }
  return done;
}
