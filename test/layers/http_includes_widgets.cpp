// Must not compile: the HTTP layer knows no widget.
#include "widgets/RenderContext.h"
