// The Zarn Adjust split button; to come with Zarn Adjust.
export function ZarnButton() {
  return null;
}
