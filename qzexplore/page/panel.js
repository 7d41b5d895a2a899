// The panel: every instance's parameters, with controls built from the
// declaration's gui hints as scene.json gives them (labels, categories in
// the declaration's order, hidden parameters left out, a slider for every
// number with a range) and each parameter's connection. A control proposes
// an update to the store; the fields show the committed state with the
// pending updates over it, and are built again only for a state given whole.

import { colourToHex, hexToLinear } from './colour.js';
import { byId, element, fieldId } from './dom.js';
import { splitField } from './fields.js';

// Arrow keys step a number field: integers by 1, scalars by a tenth of
// their leading digit's place (0.02 steps by 0.001), shift for ten times.
function stepWithArrows(input, integer, changed) {
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    const value = Number(input.value);
    if (!Number.isFinite(value)) return;
    event.preventDefault();
    const place = value === 0 ? 0.01 : 10 ** (Math.floor(Math.log10(Math.abs(value))) - 1);
    const step = (integer ? 1 : place) * (event.shiftKey ? 10 : 1) * (event.key === 'ArrowUp' ? 1 : -1);
    input.value = integer ? String(Math.round(value + step)) : String(Number((value + step).toPrecision(7)));
    changed();
  });
}

// A slider's position as the value text: integers whole, scalars to six
// significant digits (the slider's own steps carry binary noise).
function sliderText(slider, integer) {
  const value = Number(slider.value);
  return integer ? String(Math.round(value)) : String(Number(value.toPrecision(6)));
}

// `decorate(instance, fieldset)` adds what else an instance shows each time
// the panel is built.
export function createPanel(store, decorate = () => {}) {
  const scene = store.scene;
  const rows = new Map(); // field -> {show(value, source)}

  const propose = (field, change) => store.propose(new Map([[field, change]]), 'panel');

  function parameterRow(field, parameter, shown) {
    const id = fieldId(field);
    const row = element('div', { class: 'parameter', id: id + '-row' });
    row.appendChild(element('label', { for: id, text: parameter.label ?? parameter.name,
      title: `${parameter.type} ${field}` }));
    const controls = element('div', { class: 'controls' });
    const inputs = [];
    let showValue;

    if (parameter.type === 'color') {
      const picker = element('input', { type: 'color', id });
      const alpha = element('input', { type: 'text', class: 'alpha', id: id + '-alpha', inputmode: 'decimal',
        title: 'alpha' });
      const update = () => {
        const [r, g, b] = hexToLinear(picker.value);
        propose(field, { value: `${r} ${g} ${b} ${alpha.value.trim()}` });
      };
      picker.addEventListener('input', update);
      alpha.addEventListener('input', update);
      stepWithArrows(alpha, false, update);
      inputs.push(picker, alpha);
      showValue = (value) => {
        picker.value = colourToHex(value);
        alpha.value = value.trim().split(/\s+/)[3] ?? '0';
      };
    } else if (parameter.range) {
      const integer = parameter.type === 'integer';
      const [min, max] = parameter.range;
      const slider = element('input', { type: 'range', id: id + '-slider', min: String(min), max: String(max),
        step: integer ? '1' : 'any', title: `${min} to ${max}` });
      const text = element('input', { type: 'text', id, inputmode: integer ? 'numeric' : 'decimal' });
      const typed = () => { slider.value = text.value; propose(field, { value: text.value.trim() }); };
      slider.addEventListener('input', () => {
        text.value = sliderText(slider, integer);
        propose(field, { value: text.value });
      });
      text.addEventListener('input', typed);
      stepWithArrows(text, integer, typed);
      inputs.push(slider, text);
      showValue = (value) => { slider.value = value; text.value = value; };
    } else {
      const text = element('input', { type: 'text', id, inputmode: parameter.type === 'integer' ? 'numeric' : 'decimal' });
      const typed = () => propose(field, { value: text.value.trim() });
      text.addEventListener('input', typed);
      stepWithArrows(text, parameter.type === 'integer', typed);
      inputs.push(text);
      showValue = (value) => { text.value = value; };
    }
    for (const input of inputs) controls.appendChild(input);
    // What the controls hold, for a parameter whose connection is undone.
    const currentValue = () => {
      if (parameter.type !== 'color') return inputs[inputs.length - 1].value.trim();
      return `${hexToLinear(inputs[0].value).join(' ')} ${inputs[1].value.trim()}`;
    };

    // A connection to any instance whose result fits the parameter's type,
    // or to any member of a struct result that does ("fields.distance").
    const [own] = splitField(field);
    const sources = [];
    for (const i of scene.instances.filter((i) => i.name !== own)) {
      if (i.result === parameter.type) sources.push(i.name);
      for (const m of i.members ?? []) if (m.type === parameter.type) sources.push(`${i.name}.${m.name}`);
    }
    let select = null;
    if (sources.length > 0 || shown.links.has(field)) {
      select = element('select', { id: id + '-source', title: 'connection' });
      select.appendChild(element('option', { value: '', text: 'value' }));
      for (const source of sources) select.appendChild(element('option', { value: source, text: `= ${source}` }));
      select.addEventListener('change', () => {
        for (const input of inputs) input.disabled = select.value !== '';
        propose(field, select.value ? { source: select.value } : { source: '', value: currentValue() });
      });
      controls.appendChild(select);
    }
    row.appendChild(controls);
    row.appendChild(element('div', { class: 'error', id: id + '-error' }));

    const show = (value, source) => {
      showValue(value ?? '0');
      for (const input of inputs) input.disabled = Boolean(source);
      if (select) select.value = source ?? '';
    };
    show(shown.values.get(field), shown.links.get(field));
    rows.set(field, { show });
    return row;
  }

  function build() {
    const shown = store.proposal();
    const panel = byId('panel');
    panel.replaceChildren();
    rows.clear();
    for (const instance of scene.instances) {
      const set = element('fieldset', {}, [element('legend', { text: `${instance.name} (${instance.shader})`,
        title: instance.label })]);
      const groups = new Map();
      for (const parameter of instance.parameters) {
        const field = `${instance.name}.${parameter.name}`;
        if (store.isViewBound(field) || parameter.hidden) continue;
        const category = parameter.category || '';
        if (!groups.has(category)) {
          const group = element('div', { class: 'category' });
          if (category) group.appendChild(element('h3', { text: category }));
          groups.set(category, group);
          set.appendChild(group);
        }
        groups.get(category).appendChild(parameterRow(field, parameter, shown));
      }
      decorate(instance, set);
      panel.appendChild(set);
    }
  }

  // Updates proposed elsewhere (a ramp's marker or stop, a fit) show in
  // their fields; the field typed into keeps what is typed.
  store.addEventListener('pending', ({ detail }) => {
    if (detail.origin === 'panel') return;
    const shown = store.proposal();
    for (const field of detail.fields) rows.get(field)?.show(shown.values.get(field), shown.links.get(field));
  });
  store.addEventListener('state', ({ detail }) => { if (detail.replaced) build(); });

  return { build };
}
