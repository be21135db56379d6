// The built-in model images come from the models' own table when the models are part of the
// build; without them the product carries none and finds models in the library search path.
#include "product/model_images.h"

#ifdef ZLK_HAVE_MODEL_IMAGES
#include "builtin_images.h"
#endif

const vfsImage *productModelImages(void) {
#ifdef ZLK_HAVE_MODEL_IMAGES
    return zlkBuiltinImages;
#else
    static const vfsImage none[] = {{}};
    return none;
#endif
}
