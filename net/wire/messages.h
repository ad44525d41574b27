// The user messages (string table entries 150 to 246) and the rules that pick one for a server
// result. Most messages end with a four-digit code such as "(0001)" that users quote to support;
// the code is part of the text. Inside a text "\n\r" and "\r\n" are real line breaks.
//
// Thread-safe.
#pragma once

#include <optional>
#include <string>

#include "foundation/settings.h"

namespace podrix {

// The support telephone number shown in message 238.
inline constexpr Setting kSupportTelephone{"SUPPORT_TELEPHONE", "400-000-0000"};

inline constexpr int kFirstMessageId = 150;
inline constexpr int kLastMessageId = 246;
// "No message" from the rules below.
inline constexpr int kNoMessage = 0;

// The text in UTF-8 (the Qt side); empty for an id outside 150-246.
std::string MessageUtf8(int id);
// The text in UTF-16 (message boxes).
std::u16string MessageText(int id);
// The text in the code page, for files and the wire; nullopt for an unknown id or a support
// number the code page cannot hold.
std::optional<std::string> MessageCodePage(int id);

// Message for the result of a Registration: 0 gives kNoMessage (the registration goes on with
// the binding, whose success shows 168); 2000, 2001, 2004, 2005 their messages; every other
// result 173; kResultUnsendableText 237.
int RegistrationMessageId(int result);
// Message for the result of a Binding: 0 156, 3001/3002 159, 2008 160, 3003/3004 186, 3006 246,
// 3005 kNoMessage (the rebind confirmation follows), 9999 161, -1 189, kResultUnsendableText
// 237, any other code 161.
int BindingMessageId(int result);

}  // namespace podrix
