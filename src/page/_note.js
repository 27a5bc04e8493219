// The note's contract between the page and the tool, written once: the
// scripts that write it and read it take it in where they say
// "//@include _note.js"; gate/page_note.h reads the events they note.
// Each event: {kind: 'alert', caused} or {kind: 'request', method, url,
// type, navigates, read, body, contentType, known, status}.
var osvenkaNote = {
  key: 'osvenka.post',        // the tab's session storage item: {events: [...]}
  watch: '__osvenkaWatch',    // set on a window once the watch is in it
  action: '__osvenkaAction',  // on the tab's top window: {button, click, clickTask}
  // Whether what happens now is the tool's click: the click's event still
  // runs, or a submission starts within the click's own task. A request in
  // a timer or after an await is not the click's: the safe side.
  caused: function (a, now) {
    if (!a || !a.click) return false;
    if (a.click.eventPhase !== 0) return true;
    return !!(a.clickTask && now && now.type === 'submit');
  },
  // The page is done with the click: its event and its task are over.
  handled: function (a) { return !!(a && a.click && a.click.eventPhase === 0 && !a.clickTask); }
};
