// Arms the page's watch for the tool's click on `arguments[0]`: a fresh
// note, the button whose click counts. False where the watch is not in
// the page (the tool then puts it in and arms again) or the note cannot
// be kept.
//@include _note.js
if (!window[osvenkaNote.watch]) return false;
try { sessionStorage.setItem(osvenkaNote.key, JSON.stringify({events: []})); } catch (e) { return false; }
window[osvenkaNote.action] = {button: arguments[0], click: null, clickTask: false};
return true;
