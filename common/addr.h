// FidoNet addresses, this system's additional addresses (AKAs) and the
// outbound directory of each zone.
#pragma once

#include <string>

#include "records.h"

// 0 when the text is a valid address (zone, net and node set), 1 when not.
// Without a zone the address takes our zone; a point number is dropped.
int parse_addr(const std::string& text, int16_t& zone, int16_t& net, int16_t& node);
int parse_addr(const std::string& text, fido_addr& a);

// Stores an address in the first free slot of aka_table: 0, or 1 when full.
int add_aka(int16_t zone, int16_t net, int16_t node);

// Outbound directory of the zone of list[index]: 0, or 1 (logged) when no
// ZONE statement has that zone.
int zone_outbound(const node_list& list, int index, std::string& dir);

// Index of a zone in zone_table, or -1.
int find_zone(int16_t zone);

std::string addr_text(int16_t zone, int16_t net, int16_t node);   // "%d:%d/%d"
std::string main_addr_text();   // "%d:%s/%s" with the NET and NODE texts
fido_addr main_addr();
// True for this system's main address and each of its AKAs.
bool is_own_address(const fido_addr& a);
