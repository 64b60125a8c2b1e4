import { useEffect } from "react";
import { navigate } from "../frame/navigation";
import { LoadingIndicator } from "../look/LoadingIndicator";

// "/" hands over to the chat page, replacing its own history entry.
export default function IndexPage() {
  useEffect(() => {
    void navigate("/chat", { replace: true });
  }, []);
  return <LoadingIndicator />;
}
