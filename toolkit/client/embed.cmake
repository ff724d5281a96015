# Turns the client script into a C++ source holding it as one string.
file(READ ${INPUT} CONTENT)
set(DELIM "WtClientJs")
file(WRITE ${OUTPUT}
  "// Generated from client/wt.js at build time.\n"
  "namespace Wt::web { extern const char* const clientScript = R\"${DELIM}(${CONTENT})${DELIM}\"; }\n")
