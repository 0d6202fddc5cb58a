// The page's side of the bridge to the desktop host. The host injects this
// file at document start into its own pages only, followed by a call with
// {handler, token, afterProcessEnd}: the name of the script message handler
// that carries commands, the token that proves a message comes from this
// script, and whether the host loaded this page again because the process of
// the page before it ended (it crashed or was killed; not at a first start,
// nor when the page reloads itself).
//
// window.__ZENTROVASK__ offers:
//   invoke(cmd, args = {})  -> Promise of the reply; rejects with the error
//                              value exactly as the host gave it
//   listen(event, handler)  -> Promise of the listener id, once the host
//                              has registered the listener
//   unlisten(event, id)     -> Promise; the handler is removed at once
// Handlers receive {event, payload, id}, in emission order.
//   afterProcessEnd         -> true when this page follows one whose process
//                              ended, so that it comes back to what the
//                              native side holds; false otherwise
// window.close() asks the host to close the window.
(function installBridge(config) {
  'use strict';
  const root = globalThis;
  const handlers = root.webkit && root.webkit.messageHandlers;
  const channel = handlers && handlers[config.handler];
  if (!channel || root.__ZENTROVASK__) return;

  // handler id (ours) -> {event, handler}; listener id (the host's) -> handler id
  const table = new Map();
  const listenerHandlers = new Map();
  let nextHandlerId = 1;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ token: config.token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  }

  async function listen(event, handler) {
    const handlerId = nextHandlerId++;
    table.set(handlerId, { event: String(event), handler });
    try {
      const id = await invoke('plugin:event|listen', { event: String(event), handler: handlerId });
      listenerHandlers.set(id, handlerId);
      return id;
    } catch (error) {
      table.delete(handlerId);
      throw error;
    }
  }

  async function unlisten(event, id) {
    const handlerId = listenerHandlers.get(id);
    if (handlerId !== undefined) {
      listenerHandlers.delete(id);
      table.delete(handlerId);
    }
    await invoke('plugin:event|unlisten', { event: String(event), eventId: id });
  }

  // Called by the host with the event's name, the listeners it holds for it
  // as [listener id, handler id] pairs, and the payload, made ready once here
  // and shared by every handler. `form` tells what the payload is: JSON text
  // (absent or "json"), the value itself (true), or texts joined by "\n"
  // ("lines"; a text never holds a line feed), which the handlers receive as
  // the array of those texts.
  function deliver(event, targets, payload, form) {
    if (form === 'lines') payload = payload.split('\n');
    else if (form !== true) payload = JSON.parse(payload);
    for (const [id, handlerId] of targets) {
      const entry = table.get(handlerId);
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event, payload, id });
      } catch (error) {
        console.error(`[bridge] listener for '${event}' failed:`, error);
      }
    }
  }

  // window.close() closes the application's window. The engine itself
  // refuses once the page has pushed history entries (a single-page app
  // does), so the request goes to the host, which closes the window the way
  // a user does.
  root.close = function close() {
    channel.postMessage(JSON.stringify({ token: config.token, close: true })).catch(() => {});
  };

  const bridge = Object.freeze(Object.defineProperties(
    { invoke, listen, unlisten, afterProcessEnd: config.afterProcessEnd === true },
    { __deliver: { value: deliver, enumerable: false } },
  ));
  Object.defineProperty(root, '__ZENTROVASK__', { value: bridge, enumerable: false, configurable: false, writable: false });
})
