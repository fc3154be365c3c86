// Plays a clip from the user's disk in a <video>: the program serves it on loopback with byte
// ranges, so the element seeks in it as in any web video.
export async function playLocalClip(vn, video, path) {
  video.src = await vn.invoke("vn_media_url", { path });
  await video.play();
}
