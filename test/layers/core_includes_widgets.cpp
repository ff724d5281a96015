// Must not compile: the core knows no widget.
#include <Wt/WContainerWidget.h>
