// Replies as GitHub-flavoured Markdown with maths. Raw HTML is never rendered (react-markdown
// escapes it unless asked otherwise), and only safe addresses become links.
import { memo, useDeferredValue, useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import "katex/dist/katex.min.css";
import { mathsErrorColour } from "../../look/scheme_text";
import { streamingBlocks } from "./message_text";
import { SafeLink } from "./SafeLink";

function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (node && typeof node === "object" && "props" in node) return textOf((node as { props: { children?: ReactNode } }).props.children);
  return "";
}

function CodeBlock({ children }: { children?: ReactNode }) {
  const text = textOf(children).replace(/\n$/, "");
  const [copied, setCopied] = useState<{ text: string; status: string }>();
  const status = copied && copied.text === text ? copied.status : "";
  const copy = () =>
    navigator.clipboard.writeText(text).then(
      () => setCopied({ text, status: "Copied" }),
      () => setCopied({ text, status: "Could not copy" }),
    );
  return (
    <div className="markdown-code-block">
      <div className="markdown-code-header">
        <span aria-live="polite">{status}</span>
        <button type="button" onClick={() => void copy()}>
          Copy code
        </button>
      </div>
      <pre>{children}</pre>
    </div>
  );
}

// A reply's text comes from the model, which notes or packs may steer: an inline image larger
// than this is not handed to the image decoders but shown as its text.
export const maxInlineImageAddressLength = 32 * 1024;

function MarkdownImage({ src, alt }: { src?: unknown; alt?: string }) {
  const address = typeof src === "string" ? src : "";
  if (address.slice(0, 5).toLowerCase() === "data:" && address.length > maxInlineImageAddressLength) {
    return <span className="markdown-image-text">{alt || "Image"}</span>;
  }
  return <img src={address} alt={alt ?? ""} />;
}

const components: Components = {
  pre: ({ children }) => <CodeBlock>{children}</CodeBlock>,
  img: ({ src, alt }) => <MarkdownImage src={src} alt={alt} />,
  a: ({ href, children }) => <SafeLink href={href}>{children}</SafeLink>,
  table: ({ children }) => (
    <div className="markdown-table" role="region" aria-label="Table" tabIndex={0}>
      <table>{children}</table>
    </div>
  ),
};

// The address check happens in SafeLink; the library's own filter would drop mailto: links too.
const keepAddress = (url: string) => url;

const Block = memo(function Block({ text }: { text: string }) {
  return (
    <ReactMarkdown
      remarkPlugins={[remarkGfm, remarkMath]}
      rehypePlugins={[[rehypeKatex, { strict: false, throwOnError: false, errorColor: mathsErrorColour }]]}
      components={components}
      urlTransform={keepAddress}
      skipHtml
    >
      {text}
    </ReactMarkdown>
  );
});

// While a reply streams only its last block changes; the finished blocks are not parsed again.
// A reply that has just finished keeps its streamed blocks for one drawing and is parsed whole
// in the background right after, which keeps the end of a long reply from holding the page.
export const MarkdownContent = memo(function MarkdownContent({ text, cursor = false }: { text: string; cursor?: boolean }) {
  const inBlocks = useDeferredValue(cursor);
  const blocks = inBlocks ? streamingBlocks(text) : [text];
  return (
    <div className={cursor ? "markdown-content markdown-streaming" : "markdown-content"}>
      {blocks.map((block, i) => (
        <Block key={i} text={block} />
      ))}
    </div>
  );
});
