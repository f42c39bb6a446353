import type { ComponentChildren } from "preact";
import { Logo } from "./Logo.js";

export const VERSION_LABEL = "v1.0.5";

export interface HeaderProps {
  pluginName: string;
  centre?: ComponentChildren;
  right?: ComponentChildren;
}

export function Header({ pluginName, centre, right }: HeaderProps) {
  return (
    <header class="header">
      <div class="header-left">
        <Logo />
        <span class="plugin-name">{pluginName}</span>
        <span class="version-label">{VERSION_LABEL}</span>
      </div>
      <div class="header-centre">{centre}</div>
      <div class="header-right">{right}</div>
    </header>
  );
}
