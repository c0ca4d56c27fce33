// The console's "Setup" menu.

#include "app/UFrmRavelin.h"

namespace ravelin {

void TFrmRavelin::Setup1Click() {}

}  // namespace ravelin
