import { useEffect } from "react";
import { navigate } from "../frame/navigation";

export default function NotFoundPage() {
  useEffect(() => {
    void navigate("/");
  }, []);
  return null;
}
