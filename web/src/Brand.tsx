/** The word mark "quillbox" with "box" in the accent colour. */
export function BrandText() {
  return (
    <span class="brand__text">
      quill<span class="brand__accent">box</span>
    </span>
  );
}
