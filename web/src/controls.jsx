import { useLayoutEffect, useRef } from 'preact/hooks';

// Controls bound to the view model. None is controlled by the view library: each writes the
// model's value into the element itself, and only where that cannot disturb the user.
function useBinding(link, field, write) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    if (!link.isSettling(field)) write(ref.current);
  });
  return ref;
}

// A number field with an incomplete entry ("-", "1e", ".") reports an empty value and
// validity.badInput; its text cannot be read, so it is kept as typed while the field has the focus.
// Once the field is left, the model's text is shown again.
export function Field({ link, field, text, type = 'text', ...attributes }) {
  const ref = useBinding(link, field, (el) => {
    const partial = el.validity.badInput;
    if (partial && el === document.activeElement) return;
    if (partial || el.value !== text) el.value = text;
  });
  return (
    <input
      ref={ref}
      id={field}
      type={type}
      onInput={editIntent(link, field)}
      onBlur={link.redraw}
      {...attributes}
    />
  );
}

function editIntent(link, field) {
  return (event) => {
    const el = event.currentTarget;
    link.send({ kind: 'edit', field, text: el.value, partial: el.validity.badInput });
  };
}

// The token field: the token crosses from the core only when the core has one the page has not
// seen (read from the secret store), and is written into the field that once; otherwise the field
// keeps what the user types. A token that crosses while the user's edit is on its way is dropped:
// the core keeps what the user typed over what it read.
export function TokenField({ link, field, ...attributes }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const token = link.takeToken();
    if (token !== null && !link.isSettling(field)) ref.current.value = token;
  });
  return (
    <input ref={ref} id={field} type="password" onInput={editIntent(link, field)} {...attributes} />
  );
}

// `options` are [value, text] pairs; `groups`, when given, are the core's groups of options
// ({ label, options: [{ value, label, disabled }] }), a group without a label drawn as loose options.
export function Choice({ link, field, value, options = [], groups, ...attributes }) {
  const ref = useBinding(link, field, (el) => {
    if (el.value !== value) el.value = value;
  });
  const choose = (event) => link.send({ kind: 'choose', field, value: event.currentTarget.value });
  const grouped = (option) => (
    <option key={option.value} value={option.value} disabled={option.disabled}>
      {option.label}
    </option>
  );
  return (
    <select ref={ref} id={field} onChange={choose} {...attributes}>
      {groups
        ? groups.map((group) =>
            group.label === null ? (
              group.options.map(grouped)
            ) : (
              <optgroup key={group.label} label={group.label}>
                {group.options.map(grouped)}
              </optgroup>
            ),
          )
        : options.map(([optionValue, text]) => (
            <option key={optionValue} value={optionValue}>
              {text}
            </option>
          ))}
    </select>
  );
}

export function Check({ link, field, checked, ...attributes }) {
  const ref = useBinding(link, field, (el) => {
    if (el.checked !== checked) el.checked = checked;
  });
  const toggle = (event) =>
    link.send({ kind: 'toggle', field, checked: event.currentTarget.checked });
  return <input ref={ref} id={field} type="checkbox" onChange={toggle} {...attributes} />;
}

const switchLabel = {
  display: 'flex',
  alignItems: 'center',
  gap: '8px',
  cursor: 'pointer',
  marginTop: '16px',
};

// A check box with its label beside it, as the settings cards draw their on/off switches.
export function LabelledSwitch({ link, field, checked, children }) {
  return (
    <label class="money-switch" style={switchLabel}>
      <Check link={link} field={field} checked={checked} />
      <b>{children}</b>
    </label>
  );
}
