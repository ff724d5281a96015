// The page function the server asks the browser to run ("m_init();") after
// each re-render of the template, that is after every change of language.
// It leaves a trace the browser tests can read, and lights up the widgets
// with jQuery UI so a person sees that it ran.
//
//   window.m_initCalls       number of calls so far (failed ones included)
//   window.m_initLog         one entry per call: what the page showed then
//   window.m_initShouldThrow set it to true to make the next calls fail

window.m_initCalls = 0;
window.m_initLog = [];
window.m_initShouldThrow = false;

window.m_init = function m_init() {
  window.m_initCalls += 1;

  var select = document.querySelector('select.myclass');
  var greeting = document.querySelector('.greeting');
  var note = document.querySelector('.lang-note');
  var chosen = select && select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
  var entry = {
    calls: window.m_initCalls,
    greeting: greeting ? greeting.textContent.trim() : null,
    langNote: note ? note.textContent.trim() : null,
    hasSelect: !!select,
    // The option's value is its position; its text is the language.
    selectedLang: chosen ? chosen.text : null,
    hasPassword: !!document.querySelector('input[type="password"]'),
    threw: false
  };
  window.m_initLog.push(entry);

  if (window.m_initShouldThrow) {
    entry.threw = true;
    throw new Error('m_init failed on purpose');
  }

  var $ = window.jQuery;
  if (!$ || !$.ui) return;
  // The greeting is rendered anew each time, so it is marked anew each time.
  $('.greeting').addClass('ui-widget ui-state-highlight ui-corner-all');
  if ($.fn.effect) $('select.myclass').effect('highlight', {}, 600);
};
