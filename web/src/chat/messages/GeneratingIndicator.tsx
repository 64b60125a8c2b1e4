// One to three dots while a reply is being made.
import { Box } from "@mui/material";
import { useEffect, useState } from "react";

export function GeneratingIndicator({ label }: { label?: string }) {
  const [dots, setDots] = useState(1);
  useEffect(() => {
    const timer = setInterval(() => setDots((n) => (n % 3) + 1), 420);
    return () => clearInterval(timer);
  }, []);
  return (
    <Box role="img" aria-label={label || "Generating reply"} sx={{ minHeight: 42, display: "flex", alignItems: "center", fontSize: 24, letterSpacing: 2 }}>
      <span aria-hidden="true">{".".repeat(dots)}</span>
    </Box>
  );
}
