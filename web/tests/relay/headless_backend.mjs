// The real back end, `avno --headless`, spoken to in JSON lines: one call per line out, one
// answer per call in; event lines are handed to the listeners.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export class HeadlessBackend {
  #child;
  #nextId = 1;
  #pending = new Map();
  #eventListeners = new Set();
  windowOps = [];
  exited;

  constructor(binary, env) {
    this.#child = spawn(binary, ["--headless"], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.stderr = "";
    this.#child.stderr.on("data", (chunk) => {
      this.stderr += chunk.toString();
    });
    // A program that could not be started reports an error and may never report an exit.
    this.exited = new Promise((resolve) => {
      this.#child.on("exit", (code, signal) => resolve({ code, signal }));
      this.#child.on("error", (error) => {
        this.stderr += `could not run ${binary}: ${error.message}\n`;
        resolve({ code: null, signal: null, error });
      });
    });
    this.exited.then(() => {
      for (const { reject } of this.#pending.values()) reject(new Error("the back end exited"));
      this.#pending.clear();
    });
    createInterface({ input: this.#child.stdout }).on("line", (line) => this.#onLine(line));
  }

  #onLine(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof message.event === "string") {
      for (const listener of this.#eventListeners) listener(message.event, message.payload);
    } else if (typeof message.window === "string") {
      this.windowOps.push(message);
    } else if (this.#pending.has(message.id)) {
      const { resolve } = this.#pending.get(message.id);
      this.#pending.delete(message.id);
      resolve(message);
    }
  }

  #write(object) {
    this.#child.stdin.write(`${JSON.stringify(object)}\n`);
  }

  // Resolves to the answer line: {id, ok} | {id, ok_b64} | {id, err}.
  call(cmd, request) {
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#write({ id, cmd, ...request });
    });
  }

  queueDialogAnswer(paths) {
    this.#write({ dialog_answer: paths });
  }

  // Files dragged onto the window: "enter", "over", "drop" or "leave".
  fileDrag(type, paths = []) {
    this.#write({ file_drag: type, paths });
  }

  onEvent(listener) {
    this.#eventListeners.add(listener);
    return () => this.#eventListeners.delete(listener);
  }

  // End of input closes the last window; the program then exits by itself. Killed only when it
  // has not after a generous bound: a loaded machine takes its time to free a model.
  async close() {
    this.#child.stdin.end();
    const timer = setTimeout(() => this.#child.kill("SIGKILL"), 120000);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}
