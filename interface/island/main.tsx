import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

const container = document.getElementById("root");
if (container === null) {
  throw new Error("island.html has no #root element");
}

// The island window is transparent; until the island is drawn the page paints nothing.
createRoot(container).render(<StrictMode />);
