// Documentation trees: titled sections holding paragraphs of text and tables of register fields.
// Children and siblings are appended at the end, so a walk visits nodes in the order they were
// added.
#pragma once

#include <cstdint>

#include "common/pool.h"

enum docNodeType : uint32_t {
    DOC_SECTION = 0,
    DOC_TEXT = 1,
    DOC_FIELDS = 2,
    DOC_FIELD = 3,
};

typedef struct docNodeS *docNodeP;

struct docNodeS {
    docNodeType type;
    docNodeP next;
    docNodeP child;
    char *text;
    uint32_t offset; // fields only
    uint32_t width;  // field tables and fields
};

// The account of every later node and text copy.
void docInit(memoryAccountP account);

// Each creator appends the new node as the last child of parent; with a null parent the node
// is the root of a new tree.
docNodeP docAddSection(docNodeP parent, const char *title);
docNodeP docAddText(docNodeP parent, const char *text);
docNodeP docAddFields(docNodeP parent, const char *name, uint32_t width);
docNodeP docAddField(docNodeP parent, const char *name, uint32_t offset, uint32_t width);

// Appends node at the end of the sibling chain that starts at first; returns the chain's head.
docNodeP docAppend(docNodeP first, docNodeP node);
// Frees every tree of the sibling chain that starts at first.
void docFree(docNodeP first);
// Frees one tree: each child's tree in chain order, then the node's text, then the node.
void docTreeFree(docNodeP node);

docNodeType docType(docNodeP node);
const char *docText(docNodeP node);
uint32_t docFieldOffset(docNodeP node);
uint32_t docFieldWidth(docNodeP node);
bool docIsTitle(docNodeP node);
docNodeP docChild(docNodeP node);
docNodeP docNext(docNodeP node);
