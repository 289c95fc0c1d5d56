// The program's stream rules handed to the platform's filters: its limits,
// its account, its sound clock, its run-away bound and its time line over
// the platform demuxer's packets, so that the platform's sources, decoders
// and writers judge and count as the program's own filters do.
#pragma once

// Hands the rules over; called once at start-up, before any filter is made.
void StreamsRegisterPolicy();
