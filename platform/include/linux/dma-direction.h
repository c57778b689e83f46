/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Tells DMA calls which way data moves; zero means both. */
enum dma_data_direction {
	DMA_BIDIRECTIONAL = 0,
	DMA_TO_DEVICE = 1,
	DMA_FROM_DEVICE = 2,
	DMA_NONE = 3,
};
