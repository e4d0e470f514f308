// Interrupts asked of a running program: Ctrl+C, a closed terminal or console window, a
// polite request to terminate. A program that must clean up first catches them and
// checks for one at the points where it can stop; a program that does not catch them
// ends as the system decides.
#pragma once

// Catches interrupts from now on, for the rest of the process.
int platform_interrupt_catch(void);
// 1 once an interrupt has arrived while caught, else 0. Any thread may ask.
int platform_interrupt_pending(void);
