// The keys and mouse buttons a desktop window answers: Alt+Left and the mouse's back button go
// back, Alt+Right and its forward button go forward, F5 and Ctrl+R load the page again.
export function installNavigationKeys(target: Window = window): void {
  target.addEventListener("keydown", (e) => {
    if (e.altKey && !e.ctrlKey && !e.shiftKey && e.key === "ArrowLeft") {
      e.preventDefault();
      target.history.back();
    } else if (e.altKey && !e.ctrlKey && !e.shiftKey && e.key === "ArrowRight") {
      e.preventDefault();
      target.history.forward();
    } else if (e.key === "F5" || (e.ctrlKey && !e.altKey && (e.key === "r" || e.key === "R"))) {
      e.preventDefault();
      target.location.reload();
    }
  });
  // Buttons 3 and 4 are the side buttons of a mouse: back and forward.
  target.addEventListener("mouseup", (e) => {
    if (e.button === 3) {
      e.preventDefault();
      target.history.back();
    } else if (e.button === 4) {
      e.preventDefault();
      target.history.forward();
    }
  });
}
