// Must not compile: the HTTP layer knows no session.
#include "web/Session.h"
