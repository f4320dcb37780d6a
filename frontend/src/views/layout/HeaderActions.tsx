// The header's user-guide button and settings toggle (to come with the settings panel).
export function HeaderActions() {
  return null;
}
