// The view's side of the bridge: draws every view model the core sends and reports user actions as
// intents. A model can be on its way while the core has not yet taken in the user's latest edit;
// drawing it would put an older text back under the user's fingers. So a field the user has just
// changed is left alone until the core has answered every intent about it and a model sent after
// those answers has arrived.
export function startView(bridge, draw) {
  let latest = null;
  let pushed = false;
  const unanswered = new Map();
  const awaitingModel = new Set();

  const redraw = () => {
    if (latest !== null) draw(latest, link);
  };

  const answered = (field) => {
    const left = unanswered.get(field) - 1;
    if (left > 0) {
      unanswered.set(field, left);
    } else {
      unanswered.delete(field);
      awaitingModel.add(field);
    }
  };

  const link = {
    isSettling: (field) => unanswered.has(field) || awaitingModel.has(field),
    redraw,
    send(intent) {
      const field = intent.field;
      if (field !== undefined) {
        unanswered.set(field, (unanswered.get(field) ?? 0) + 1);
        awaitingModel.delete(field);
      }
      bridge
        .call('intent', intent)
        .catch((reason) => console.error(`The core refused a ${intent.kind} intent:`, reason))
        .finally(() => field !== undefined && answered(field));
    },
  };

  bridge.onViewModel((model) => {
    pushed = true;
    latest = model;
    awaitingModel.clear();
    redraw();
  });
  bridge.call('ready').then(
    (model) => {
      // A model pushed in the meantime is at least as new as the answer to "ready".
      if (pushed) return;
      latest = model;
      redraw();
    },
    (reason) => console.error('The core gave no view model:', reason),
  );
  return link;
}
