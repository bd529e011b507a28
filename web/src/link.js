// The view's side of the bridge: draws every view model the core sends and reports user actions as
// intents. A model can be on its way while the core has not yet taken in the user's latest edit;
// drawing it would put an older text back under the user's fingers. So a field the user has just
// changed is left alone until the core has answered every intent about it and a model that holds
// the last of them is at hand. The core counts the intents it has taken in: its answer to an intent
// is that count, and every model carries the count it was written at, so a model that arrived
// before the answer is recognised as holding the edit and drawn the moment the answer arrives.
export function startView(bridge, draw) {
  let latest = null;
  let pushed = false;
  // The newest token revision that crossed, and its text until it is written into the field.
  let tokenRevision = -1;
  let tokenToFill = null;
  const unanswered = new Map();
  // Fields whose intents are all answered, with the count a model must hold to carry the last one.
  const awaitingModel = new Map();

  const redraw = () => {
    if (latest !== null) draw(latest, link);
  };

  // Whether a model holds the intent the core answered with `taken`. An answer without a count
  // leaves only the next model to tell.
  const holds = (model, taken) => typeof taken !== 'number' || (model?.intentsTaken ?? -1) >= taken;

  const answered = (field, taken) => {
    const left = unanswered.get(field) - 1;
    if (left > 0) {
      unanswered.set(field, left);
      return;
    }
    unanswered.delete(field);
    if (typeof taken === 'number' && holds(latest, taken)) {
      redraw();
    } else {
      awaitingModel.set(field, taken);
    }
  };

  // The token crosses only in the first model and after the core changed it (read from the store).
  const takeTokenFrom = (model) => {
    const connect = model.connect;
    if (typeof connect?.token !== 'string' || !(connect.tokenRevision > tokenRevision)) return;
    tokenRevision = connect.tokenRevision;
    tokenToFill = connect.token;
  };

  const link = {
    isSettling: (field) => unanswered.has(field) || awaitingModel.has(field),
    // The token's text to write into its field, once; null when there is none to write.
    takeToken() {
      const token = tokenToFill;
      tokenToFill = null;
      return token;
    },
    redraw,
    send(intent) {
      const field = intent.field;
      if (field !== undefined) {
        unanswered.set(field, (unanswered.get(field) ?? 0) + 1);
        awaitingModel.delete(field);
      }
      let taken;
      bridge
        .call('intent', intent)
        .then((count) => (taken = count))
        .catch((reason) => console.error(`The core refused a ${intent.kind} intent:`, reason))
        .finally(() => field !== undefined && answered(field, taken));
    },
  };

  bridge.onViewModel((model) => {
    pushed = true;
    latest = model;
    takeTokenFrom(model);
    for (const [field, taken] of awaitingModel) {
      if (holds(model, taken)) awaitingModel.delete(field);
    }
    redraw();
  });
  bridge.call('ready').then(
    (model) => {
      takeTokenFrom(model);
      // A model pushed in the meantime is at least as new as the answer to "ready"; only the token,
      // which pushes carry no more, is taken from the answer.
      if (!pushed) latest = model;
      redraw();
    },
    (reason) => console.error('The core gave no view model:', reason),
  );
  return link;
}
