// Documentation trees.
#include "vmi/doc.h"

namespace {

memoryAccountP docAccount;

docNodeP newNode(docNodeP parent, docNodeType type, const char *text, uint32_t offset,
                 uint32_t width) {
    auto *node = static_cast<docNodeP>(memoryCalloc(docAccount, sizeof(docNodeS), 8));
    node->type = type;
    node->text = memoryStralloc(docAccount, text);
    node->offset = offset;
    node->width = width;
    if (parent) {
        parent->child = docAppend(parent->child, node);
    }
    return node;
}

} // namespace

void docInit(memoryAccountP account) { docAccount = account; }

docNodeP docAddSection(docNodeP parent, const char *title) {
    return newNode(parent, DOC_SECTION, title, 0, 0);
}

docNodeP docAddText(docNodeP parent, const char *text) {
    return newNode(parent, DOC_TEXT, text, 0, 0);
}

docNodeP docAddFields(docNodeP parent, const char *name, uint32_t width) {
    return newNode(parent, DOC_FIELDS, name, 0, width);
}

docNodeP docAddField(docNodeP parent, const char *name, uint32_t offset, uint32_t width) {
    return newNode(parent, DOC_FIELD, name, offset, width);
}

docNodeP docAppend(docNodeP first, docNodeP node) {
    if (!first) {
        return node;
    }
    docNodeP last = first;
    while (last->next) {
        last = last->next;
    }
    last->next = node;
    return first;
}

void docTreeFree(docNodeP node) {
    docFree(node->child);
    memoryStrFree(docAccount, node->text);
    memoryFree(docAccount, node, sizeof *node);
}

void docFree(docNodeP first) {
    for (docNodeP node = first, next; node; node = next) {
        next = node->next;
        docTreeFree(node);
    }
}

docNodeType docType(docNodeP node) { return node->type; }
const char *docText(docNodeP node) { return node->text; }
uint32_t docFieldOffset(docNodeP node) { return node->type == DOC_FIELD ? node->offset : 0; }
uint32_t docFieldWidth(docNodeP node) {
    return node->type == DOC_FIELD || node->type == DOC_FIELDS ? node->width : 0;
}
bool docIsTitle(docNodeP node) { return node->type == DOC_SECTION; }
docNodeP docChild(docNodeP node) { return node->child; }
docNodeP docNext(docNodeP node) { return node->next; }
