// A private secret service for one test's back end: its own D-Bus session bus and
// gnome-keyring's secrets component, unlocked with a test password. Ending the bus ends the
// keyring with it.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

export async function startSecretService(env) {
  const { stdout } = await run("dbus-daemon", ["--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"], { env });
  const [address, pidText] = stdout.trim().split("\n");
  const busPid = Number.parseInt(pidText ?? "", 10);
  if (!address || !Number.isInteger(busPid)) throw new Error(`dbus-daemon did not start: ${stdout}`);
  const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
  await new Promise((resolve, reject) => {
    const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env: busEnv, stdio: ["pipe", "ignore", "ignore"] });
    keyring.on("error", reject);
    keyring.on("exit", resolve);
    keyring.stdin.end("test-password");
  });
  return {
    env: busEnv,
    close() {
      try {
        process.kill(busPid, "SIGTERM");
      } catch {
        // already gone
      }
    },
  };
}
