import { useLayoutEffect, useState } from "preact/hooks";
import { invoke } from "../bridge/webviewBridge.js";
import { CallTimedOut } from "../logic/callTimeLimit.js";
import { MainClipperView, type InitGuiState } from "./MainClipperView.js";

type Boot = { state: "loading" } | { state: "failed"; message: string } | { state: "ready"; reply: InitGuiState };

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/** Waits for the plug-in's parameter list, then shows the main view. */
export function App() {
  const [boot, setBoot] = useState<Boot>({ state: "loading" });

  // Asked before the first paint: the reply is what the opening waits for.
  useLayoutEffect(() => {
    const ready = (reply: unknown) =>
      setBoot({ state: "ready", reply: (typeof reply === "object" && reply !== null ? reply : {}) as InitGuiState });
    invoke("init_gui_state").then(ready, (reason) => {
      setBoot({ state: "failed", message: messageOf(reason) });
      // A plug-in that was only slow (a host busy loading a project) still
      // gets its editor when the reply comes.
      if (reason instanceof CallTimedOut) reason.late.then(ready, () => undefined);
    });
  }, []);

  if (boot.state === "loading") return <div class="shell-message">Loading</div>;
  if (boot.state === "failed") return <div class="shell-message shell-error selectable">{boot.message}</div>;
  return <MainClipperView initial={boot.reply} />;
}
