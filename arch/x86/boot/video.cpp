/*
 * Video set-up of the setup code: record the text mode the kernel starts in.
 * Not built yet: the mode menu, the VGA, VESA and BIOS mode tables and mode switching; only the
 * current mode is kept (0xffff, 0x0f00 and 0x0f04).
 */
#include "boot.h"

#define VIDEO_FIRST_VGA		0x0f00
#define VIDEO_CURRENT_MODE	0x0f04
#define VIDEO_NORMAL		0xffff

extern "C" {

static void store_cursor_position(void)
{
	struct biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x03;
	intcall(0x10, &ireg, &oreg);

	boot_params.screen_info.orig_x = oreg.dl;
	boot_params.screen_info.orig_y = oreg.dh;

	if (oreg.ch & 0x20)
		boot_params.screen_info.flags |= 1; /* no cursor */
	if ((oreg.ch & 0x1f) > (oreg.cl & 0x1f))
		boot_params.screen_info.flags |= 1;
}

static void store_video_mode(void)
{
	struct biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x0f;
	intcall(0x10, &ireg, &oreg);

	boot_params.screen_info.orig_video_mode = oreg.al & 0x7f;
	boot_params.screen_info.orig_video_page = oreg.bh;
}

static void store_mode_params(void)
{
	store_cursor_position();
	store_video_mode();

	set_fs(0);
	boot_params.screen_info.orig_video_points = rdfs16(0x485);
	boot_params.screen_info.orig_video_cols = rdfs16(0x44a);
	boot_params.screen_info.orig_video_lines = rdfs8(0x484) + 1;
	boot_params.screen_info.orig_video_isVGA = 1;
}

void set_video(void)
{
	u16 mode = boot_params.hdr.vid_mode;

	if (mode != VIDEO_NORMAL && mode != VIDEO_FIRST_VGA && mode != VIDEO_CURRENT_MODE)
		printf("Undefined video mode number: %x\n", mode);

	store_mode_params();
	boot_params.hdr.vid_mode = VIDEO_FIRST_VGA;
}

}
