import type { ComponentChildren } from "preact";
import { texts } from "../texts/index.js";
import { Logo } from "./Logo.js";

export const VERSION_LABEL = "v1.0.5";

export interface HeaderProps {
  pluginName: string;
  centre?: ComponentChildren;
  right?: ComponentChildren;
  onSettings?: () => void;
  onInformation?: () => void;
  /** Set while a modal layer covers the header. */
  inert?: boolean;
}

export function Header({ pluginName, centre, right, onSettings, onInformation, inert }: HeaderProps) {
  return (
    <header class="header" inert={inert}>
      <div class="header-left">
        <Logo />
        <span class="plugin-name">{pluginName}</span>
        <span class="version-label">{VERSION_LABEL}</span>
      </div>
      <div class="header-centre">{centre}</div>
      <div class="header-right">
        {right}
        {onInformation ? (
          <button type="button" class="info-button" aria-label="Information" title="Information" onClick={onInformation}>
            i
          </button>
        ) : null}
        {onSettings ? (
          <button type="button" class="gear-button" aria-label={texts().settings.dialog.title} title={texts().settings.dialog.title} onClick={onSettings}>
            <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
              <path
                fill="currentColor"
                d="M19.4 13a7.5 7.5 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.3 7.3 0 0 0-1.7-1L15 3.2h-4l-.4 2.7a7.3 7.3 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.5 7.5 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1a7.3 7.3 0 0 0 1.7 1l.4 2.7h4l.4-2.7a7.3 7.3 0 0 0 1.7-1l2.5 1 2-3.5zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z"
                transform="translate(-1 0)"
              />
            </svg>
          </button>
        ) : null}
      </div>
    </header>
  );
}
