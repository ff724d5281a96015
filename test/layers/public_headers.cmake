# Fails when a public header declares a name that only the toolkit calls:
# those live in the private accessor headers under toolkit/src.
# Run with -DHEADERS=<folder of the public headers>.
set(internal_names
  takeJavaScript takeTitleChanged newWidgetId requestDone setInstance ApplicationBinding
  render needsRender isOnPage leavePage renderedChildren placeChild
  setFormData eventSignal substituteArguments hibernate)
list(JOIN internal_names "|" alternatives)
file(GLOB headers "${HEADERS}/*.h")
set(found "")
foreach(header ${headers})
  file(STRINGS ${header} lines)
  foreach(line IN LISTS lines)
    # Comments may speak of rendering; only code counts.
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "(^|[^A-Za-z0-9_])(${alternatives})([^A-Za-z0-9_]|$)")
      get_filename_component(name ${header} NAME)
      string(APPEND found "\n  ${name}: ${CMAKE_MATCH_2}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "toolkit-internal names in the public headers:${found}")
endif()
