import { render } from "preact";
import "./styles/fonts.css";
import "./styles/app.css";
import { App } from "./components/App.js";
import { installPageRules } from "./dom.js";
import { currentLanguage } from "./texts/index.js";

installPageRules(currentLanguage());
render(<App />, document.getElementById("root")!);
