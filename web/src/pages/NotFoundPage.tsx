import { useEffect } from "react";
import { navigate } from "../frame/routes";

export default function NotFoundPage() {
  useEffect(() => {
    void navigate("/");
  }, []);
  return null;
}
