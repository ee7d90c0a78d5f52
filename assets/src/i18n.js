// UI texts in the three page languages. Missing keys fall back to English so a gap shows
// as English text rather than a raw key; the page tests check that no key is missing.
import en from "../i18n/en.json";
import zhCN from "../i18n/zh-CN.json";
import ja from "../i18n/ja.json";

export const LANGUAGES = { en, "zh-CN": zhCN, ja };

let current = "en";

// Only the three page languages are accepted; anything else reads as English.
export function pageLanguageFrom(value) {
  if (typeof value !== "string") return "en";
  for (const lang of Object.keys(LANGUAGES)) if (lang.toLowerCase() === value.toLowerCase()) return lang;
  return "en";
}

// Maps a system locale name such as "ja-JP" or "zh_CN.UTF-8" onto a page language.
export function languageFromLocale(locale) {
  const l = String(locale || "").toLowerCase();
  if (l.startsWith("ja")) return "ja";
  if (l.startsWith("zh")) return "zh-CN";
  return "en";
}

export function setLanguage(lang) {
  current = pageLanguageFrom(lang);
  document.documentElement.lang = current;
}

export function language() {
  return current;
}

export function t(key, params) {
  let text = LANGUAGES[current][key] ?? en[key] ?? key;
  if (params) text = text.replace(/\{(\w+)\}/g, (m, name) => (name in params ? String(params[name]) : m));
  return text;
}

// Singular or plural label of a report feature; the host's English labels are the last resort.
export function featureLabel(feature) {
  const form = new Intl.PluralRules(current).select(feature.count) === "one" ? "one" : "other";
  const key = `feature.${feature.code}.${form}`;
  if (LANGUAGES[current][key] || en[key]) return t(key);
  return String((form === "one" ? feature.singular : feature.plural) || feature.code || "");
}

// Fills every element marked with data-i18n (text), data-i18n-label (aria-label) or data-i18n-title.
export function translateTree(root) {
  for (const el of root.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll("[data-i18n-label]")) el.setAttribute("aria-label", t(el.dataset.i18nLabel));
  for (const el of root.querySelectorAll("[data-i18n-title]")) el.title = t(el.dataset.i18nTitle);
}
