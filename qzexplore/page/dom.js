// Small helpers for building the page's elements.

export const byId = (id) => document.getElementById(id);

export function element(tag, attributes = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === 'text') e.textContent = v;
    else e.setAttribute(k, v);
  }
  for (const child of children) e.appendChild(child);
  return e;
}

// The id of a parameter's main control; its row, error, slider and alpha
// field add suffixes.
export function fieldId(field) { return 'param-' + field.replace(/[^A-Za-z0-9_-]/g, '_'); }

// The server's answer as JSON; a failed request or a refusal throws, with
// the server's text.
export async function jsonAnswer(request) {
  const response = await request;
  if (!response.ok) throw new Error(`${response.status} ${(await response.text()).trim()}`);
  return response.json();
}
