// A constructed sheet of fixed rules, made the first time it is asked for and shared after: one
// sheet can be adopted by the page and any number of shadow roots at once.
export function sharedSheet(css) {
  let sheet = null;
  return () => {
    if (!sheet) {
      sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
    }
    return sheet;
  };
}
