#pragma once
// Element types of datapoint elements, as Manager::getElementType reports them.

enum DpElementType {
  DPELEMENT_NOELEMENT = 0,  // not an element (unknown identifier)
  DPELEMENT_RECORD = 1,     // a structure node of a datapoint type; has no value of its own
  DPELEMENT_DYNCHAR = 3,
  DPELEMENT_DYNUINT = 4,
  DPELEMENT_DYNINT = 5,
  DPELEMENT_DYNFLOAT = 6,
  DPELEMENT_DYNBIT = 7,
  DPELEMENT_DYN32BIT = 8,
  DPELEMENT_DYNTEXT = 9,
  DPELEMENT_DYNTIME = 10,
  DPELEMENT_CHAR = 19,
  DPELEMENT_UINT = 20,
  DPELEMENT_INT = 21,
  DPELEMENT_FLOAT = 22,
  DPELEMENT_BIT = 23,
  DPELEMENT_32BIT = 24,
  DPELEMENT_TEXT = 25,
  DPELEMENT_TIME = 26,
  DPELEMENT_BLOB = 27,
};
