#pragma once

// The project's sample object file (samples/demo.obj): a tiny 8051 program laid out as an 8051
// linker writes an absolute module, with a tool record in front and scope, debug and symbol
// records between the content records.

#include "converter/testing/object_writer.h"

namespace converter::testing {

inline Bytes SampleObject() {
  // 0000h: LJMP START
  const Bytes reset_vector = {0x02, 0x00, 0x30};
  // 0030h START: MOV SP,#2Fh; MOV DPTR,#TEXT; MOV R0,#30h
  // 0038h LOOP:  CLR A; MOVC A,@A+DPTR; JZ DONE; MOV @R0,A; INC R0; INC DPTR; SJMP LOOP
  // 0041h DONE:  SJMP DONE
  const Bytes program = {0x75, 0x81, 0x2F, 0x90, 0x01, 0x00, 0x78, 0x30, 0xE4, 0x93,
                         0x60, 0x05, 0xF6, 0x08, 0xA3, 0x80, 0xF7, 0x80, 0xFE};
  // 0100h TEXT: "KOVA DEMO", 0
  const Bytes text = {'K', 'O', 'V', 'A', ' ', 'D', 'E', 'M', 'O', 0x00};
  return ObjectFile({
      ToolRecord("make-sample-object demo.obj"),
      ModuleHeader("DEMO", 0xFD),
      ScopeDefinition(0x00, "DEMO"),
      DebugItems(0x02, {{0x00, 0x00, 0x0030, "?PR?DEMO"}}),
      Content(0x00, 0x0000, reset_vector),
      ScopeDefinition(0x00, "MAIN"),
      DebugItems(0x00, {{0x00, 0x00, 0x0030, "START"},
                        {0x00, 0x00, 0x0038, "LOOP"},
                        {0x00, 0x00, 0x0041, "DONE"}}),
      Content(0x00, 0x0030, program),
      DebugItems(0x01, {{0x00, 0x00, 0x0100, "TEXT"}}),
      Content(0x00, 0x0100, text),
      PublicDefinitions({{0x00, 0x00, 0x0100, "TEXT"}}),
      ScopeDefinition(0x03, "MAIN"),
      ScopeDefinition(0x03, "DEMO"),
      ModuleEnd51("DEMO"),
  });
}

}  // namespace converter::testing
