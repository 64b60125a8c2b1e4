// Runs in a sandboxed frame (an origin of its own) that asks for the microphone; it tells its
// parent what it got, which the window must never make "granted".
const answer = (what) => window.parent.postMessage("frame microphone: " + what, "*");
if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
  answer("unavailable");
} else {
  navigator.mediaDevices.getUserMedia({ audio: true, video: false }).then(
    (stream) => {
      stream.getTracks().forEach((t) => t.stop());
      answer("granted");
    },
    (e) => answer(e.name),
  );
}
