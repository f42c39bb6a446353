// Reports that the page's script was served from a backslash-named member.
document.getElementById("status").textContent = "script loaded";
window.__archiveScriptLoaded = true;
