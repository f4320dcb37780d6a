// The notices text of the libraries and fonts the page carries, in its own chunk that the
// About dialog loads on demand. The build writes the text in place of the marker.
export const LICENSE_NOTICES: string = "__KESTRANE_LICENSE_NOTICES__";
