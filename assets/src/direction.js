// Reading direction belongs to each paragraph and run. docx-preview writes direction: rtl for
// the ones that ask for it (directly, through their style or the document's defaults); every
// other paragraph is left to right whatever the document as a whole says. This sheet goes
// before docx-preview's own sheets so that theirs win where they speak.
export const DIRECTION_CSS = `
.docx p { direction: ltr; }
.docx span[style*="direction: rtl"] { unicode-bidi: embed; }
`;

export function directionSheet() {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(DIRECTION_CSS);
  return sheet;
}
