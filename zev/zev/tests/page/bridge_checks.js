// Checks of the injected bridge scripts that need no native side: the page's own tables,
// the channel ordering and the invoke queue. The harness supplies `window.ipc` (late, to
// exercise the queue) and answers each call the way the native side does, by evaluating
// the answer script. `reportChecks(results)` receives {name: "ok" | failure text}.
(function () {
  var results = {};
  function check(name, condition, detail) {
    results[name] = condition ? 'ok' : 'failed: ' + (detail === undefined ? '' : JSON.stringify(detail));
  }
  var internals = window.__ZEV_INTERNALS__;
  var fetchBefore = internals.fetchChannelData;
  var invokeBefore = window.invoke;
  eval(window.__zevJoinedScripts);  // a second run changes nothing
  check('joined text twice keeps one set of globals',
    window.__ZEV_INTERNALS__ === internals && internals.fetchChannelData === fetchBefore &&
      window.invoke === invokeBefore);

  var posted = [];
  window.__zevPosted = posted;

  // Calls made before `ipc` exists are queued and sent in order; ids come from one counter.
  var startCallbacks = internals.callbacks.size;
  var first = window.invoke('echo', { value: 1 });
  var second = window.invoke('fail', { value: 2 });
  check('no message leaves before ipc exists', posted.length === 0, posted);

  var channelLog = [];
  var channel = new window.Channel(function (message) { channelLog.push(message); });
  var run = internals.runCallback;
  run(channel.id, { message: 'b', index: 1 });
  run(channel.id, { message: 'c', index: 2 });
  run(channel.id, { message: 'a', index: 0 });
  run(channel.id, { message: 'late', index: 1 });
  check('channel messages 1, 2, 0 arrive as 0, 1, 2', JSON.stringify(channelLog) === '["a","b","c"]', channelLog);
  run(channel.id, { end: true, index: 5 });
  run(channel.id, { message: 'e', index: 4 });
  check('an end marker ahead of its messages waits for them',
    channelLog.length === 3 && internals.callbacks.has(channel.id), channelLog);
  run(channel.id, { message: 'd', index: 3 });
  check('after the gap closes the rest arrive', JSON.stringify(channelLog) === '["a","b","c","d","e"]', channelLog);
  check('an open channel stays registered after its end marker', internals.channels.has(channel.id));
  check('the token names the channel id', channel.toIPC() === '__CHANNEL__:' + channel.id);
  channel.close();
  run(channel.id, { message: 'f', index: 5 });
  check('a closed channel is unregistered and ignores messages',
    !internals.callbacks.has(channel.id) && !internals.channels.has(channel.id) && channelLog.length === 5);
  run(987654, { message: 'nobody' });
  check('an unknown callback id does nothing', true);

  window.__zevWhenIpc = function () {
    check('queued calls are sent in call order with ids 0/1 and 2/3',
      posted.length === 2 && posted[0].cmd === 'echo' && posted[0].callback === 0 && posted[0].error === 1 &&
        posted[1].cmd === 'fail' && posted[1].callback === 2 && posted[1].error === 3 &&
        JSON.stringify(posted[0].inner) === '{"value":1}', posted);
    Promise.all([
      first.then(function (value) { return value; }),
      second.then(function () { return 'resolved'; }, function (error) { return error instanceof Error ? error.message : 'not an Error'; })
    ]).then(function (answers) {
      check('answers settle their own promises', answers[0].value === 1 && answers[1] === 'no such thing', answers);
      // A long session: the tables only hold calls in flight.
      var many = [];
      for (var i = 0; i < 20000; i += 1) {
        many.push(window.invoke('echo', { value: i }));
      }
      return Promise.all(many).then(function (values) {
        check('twenty thousand answered calls leave the tables as they were',
          values.length === 20000 && values[19999].value === 19999 &&
            internals.callbacks.size === startCallbacks && Object.keys(internals.invoke).length === 0,
          { callbacks: internals.callbacks.size, invoke: Object.keys(internals.invoke).length });
      });
    }).then(function () {
      window.reportChecks(results);
    });
  };
})();
