import { Check, LabelledSwitch } from './controls.jsx';

// The "Alerts" settings: a switch per channel, then per event its notification and sound check
// boxes. The card opens on the trader's click and starts closed, so the trading screen of first
// sight keeps its look; the element keeps itself open or closed across models. A channel that is
// off dims its column: the event's own choice is kept for when the channel is on again.
export function Alerts({ alerts, link }) {
  const off = [!alerts.notifications && 'notifications-off', !alerts.sound && 'sound-off'];
  return (
    <details class="risk-panel alerts-panel">
      <summary>
        <h2>Alerts</h2>
      </summary>
      <LabelledSwitch link={link} field="alertNotifications" checked={alerts.notifications}>
        Notifications
      </LabelledSwitch>
      <LabelledSwitch link={link} field="alertSound" checked={alerts.sound}>
        Sound
      </LabelledSwitch>
      <table class={['alerts-table', ...off].filter(Boolean).join(' ')}>
        <thead>
          <tr>
            <th scope="col">Event</th>
            <th scope="col">Notify</th>
            <th scope="col">Sound</th>
          </tr>
        </thead>
        <tbody>
          {alerts.events.map((event) => (
            <tr key={event.key} data-event={event.key}>
              <th scope="row">{event.label}</th>
              <td class="notify-column">
                <Check
                  link={link}
                  field={event.notifyField}
                  checked={event.notify}
                  aria-label={`${event.label}: notification`}
                />
              </td>
              <td class="sound-column">
                <Check
                  link={link}
                  field={event.soundField}
                  checked={event.sound}
                  aria-label={`${event.label}: sound`}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </details>
  );
}
