// Must not compile: the widgets know no page composition.
#include "web/PageComposer.h"
