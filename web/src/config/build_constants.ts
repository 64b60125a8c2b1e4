// Constants fixed when the front end is built; every other module reads them from here.
export const appName = "avno";
export const appDisplayName = "Avno";
export const appVersion = "0.1.23";
export const gitCommit: string | undefined = "0f535af";
export const isDevBuild: boolean = import.meta.env.DEV;
export const autoUpdateChecksEnabled = true;
// The maker's pages behind the settings menu's "About", "Privacy Policy" and "Terms of Service".
export const makerPages = {
  about: "https://orvi.io/avno",
  privacy: "https://orvi.io/avno/privacy",
  terms: "https://orvi.io/avno/terms",
} as const;
