"""Plays a WAV into a PulseAudio pipe source at real-time pace, as a microphone would.

Writes silence until the trigger file exists, then (removing the file) the WAV's samples, then
silence again until the next trigger, in 100 ms blocks of 16-bit mono PCM at the WAV's rate (the
pipe source's own format). A trigger file that says "repeat" stays: the WAV plays again and
again until the file is removed, and silence follows at once.
Usage: pipe_microphone.py <fifo> <wav> <trigger file>
"""
import os
import sys
import time
import wave


def main():
    fifo, wav_path, trigger = sys.argv[1:4]
    with wave.open(wav_path, "rb") as wav:
        assert wav.getnchannels() == 1 and wav.getsampwidth() == 2, "a 16-bit mono WAV"
        rate = wav.getframerate()
        speech = wav.readframes(wav.getnframes())
    block = rate // 10 * 2
    silence = bytes(block)
    playing = False
    repeat = False
    with open(fifo, "wb", buffering=0) as out:
        next_at = time.monotonic()
        offset = 0
        while True:
            if repeat and not os.path.exists(trigger):
                playing = repeat = False
            if not playing:
                try:
                    with open(trigger) as f:
                        repeat = f.read().strip() == "repeat"
                except FileNotFoundError:
                    pass
                else:
                    if not repeat:
                        os.remove(trigger)
                    playing = True
                    offset = 0
            if playing and offset < len(speech):
                chunk = speech[offset:offset + block]
                offset += block
                chunk += bytes(block - len(chunk))
            else:
                playing = False
                chunk = silence
            out.write(chunk)
            next_at += 0.1
            time.sleep(max(0.0, next_at - time.monotonic()))


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
