// The pages' key-value store: IndexedDB database "kv", version 1, one store "kv" with
// out-of-line keys. The connection opens on first use and reopens after it was lost.
import { log } from "./log";

const dbName = "kv";
const storeName = "kv";

let opening: Promise<IDBDatabase> | undefined;

function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(dbName, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(storeName)) request.result.createObjectStore(storeName);
    };
    request.onblocked = () => {
      log.warn("Waiting for an existing client to close their connection so that we can update the KV DB version");
    };
    request.onerror = () => reject(request.error ?? new Error("The KV DB could not be opened"));
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => {
        log.info("Another client is attempting to open a new version of KV DB");
        db.close();
        opening = undefined;
      };
      db.onclose = () => {
        log.warn("Our connection to KV DB was unexpectedly terminated");
        opening = undefined;
      };
      resolve(db);
    };
  });
}

function database(): Promise<IDBDatabase> {
  if (!opening) {
    opening = openDatabase();
    opening.catch(() => {
      opening = undefined;
    });
  }
  return opening;
}

async function run<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await database();
  return new Promise<T>((resolve, reject) => {
    const transaction = db.transaction(storeName, mode);
    const request = work(transaction.objectStore(storeName));
    transaction.oncomplete = () => resolve(request.result);
    transaction.onerror = () => reject(transaction.error ?? request.error ?? new Error("KV DB operation failed"));
    transaction.onabort = () => reject(transaction.error ?? new Error("KV DB operation was aborted"));
  });
}

export async function kvGet(key: string): Promise<unknown> {
  return run("readonly", (store) => store.get(key));
}

export async function kvSet(key: string, value: unknown): Promise<void> {
  await run("readwrite", (store) => store.put(value, key));
}

export async function kvRemove(key: string): Promise<void> {
  await run("readwrite", (store) => store.delete(key));
}
