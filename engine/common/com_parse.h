/*
 * com_parse.h - the text tokenizer and the shared whole-file helpers.
 */
#ifndef COM_PARSE_H
#define COM_PARSE_H

#include "orvond_types.h"

#endif
