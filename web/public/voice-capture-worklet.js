// The microphone's audio processor: turns the first input channel into 16-bit little-endian PCM
// chunks of a tenth of a second and posts them to the page, which sends each to the voice session
// as it comes and acknowledges each once the session answered. When 20 chunks (2 s) are
// unanswered, the processor gives up instead of queueing without bound.
const maxUnacknowledged = 20;
const maxChunkSamples = 4800;

class VoiceCaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.active = false;
    this.outstanding = 0;
    // `sampleRate` is the context's rate (48 kHz asked for): 4800 samples, 9600 bytes.
    this.size = Math.max(1, Math.min(maxChunkSamples, Math.round(sampleRate / 10)));
    this.buffer = new ArrayBuffer(this.size * 2);
    this.view = new DataView(this.buffer);
    this.filled = 0;
    this.port.onmessage = (event) => {
      if (event.data === "start") {
        this.active = true;
      } else if (event.data === "ack") {
        this.outstanding = Math.max(0, this.outstanding - 1);
      } else if (event.data === "finish") {
        this.active = false;
        this.flush();
        this.port.postMessage({ flushed: true });
      }
    };
  }

  flush() {
    if (this.filled === 0) return;
    if (this.active && this.outstanding >= maxUnacknowledged) {
      this.active = false;
      this.filled = 0;
      this.port.postMessage({ error: "Microphone audio delivery could not keep up." });
      return;
    }
    const bytes = this.filled === this.size ? this.buffer : this.buffer.slice(0, this.filled * 2);
    if (bytes === this.buffer) {
      this.buffer = new ArrayBuffer(this.size * 2);
      this.view = new DataView(this.buffer);
    }
    this.filled = 0;
    this.outstanding += 1;
    this.port.postMessage({ pcm: bytes }, [bytes]);
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (!this.active || !channel) return true;
    for (let i = 0; i < channel.length; i += 1) {
      let value = channel[i];
      if (!Number.isFinite(value)) value = 0;
      value = Math.max(-1, Math.min(1, value));
      const sample = value < 0 ? Math.round(value * 32768) : Math.round(value * 32767);
      this.view.setInt16(this.filled * 2, sample, true);
      this.filled += 1;
      if (this.filled === this.size) {
        this.flush();
        if (!this.active) break;
      }
    }
    return true;
  }
}

registerProcessor("avno-voice-capture", VoiceCaptureProcessor);
