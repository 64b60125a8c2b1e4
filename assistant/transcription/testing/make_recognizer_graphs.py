"""Writes a synthetic transducer recogniser with the real model's tensor names and shapes.

  nemo128.onnx                   features [1, 128, T]: the mean energy of each 1280-sample block
                                 (the waveform is padded with silence to whole blocks)
  encoder-model.int8.onnx        outputs [1, 1024, T]: channel 0 of the features, repeated
  decoder_joint-model.int8.onnx  logits for the vocabulary "<blk>", "\u2581hello", "\u2581": "\u2581hello" when a
                                 loud block follows silence, "\u2581" when silence follows "\u2581hello", blank
                                 otherwise; states passed through
Variants in sub-folders (same preprocessor and encoder): never_blank (always "\u2581hello"),
tied (blank and "\u2581hello" equal), short_logits (V + 4 values).
Usage: make_recognizer_graphs.py <folder>
"""
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save

BLOCK = 1280
LOUD = 0.001


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_v"))


def write(path, nodes, inputs, outputs):
    model = helper.make_model(helper.make_graph(nodes, "g", inputs, outputs), opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    save(model, path)


def info(name, kind, shape):
    return helper.make_tensor_value_info(name, kind, shape)


def preprocessor(path):
    nodes = [
        helper.make_node("Shape", ["waveforms"], ["wave_shape"]),
        const("one_i", np.array([1], dtype=np.int64)),
        const("two_i", np.array([2], dtype=np.int64)),
        helper.make_node("Slice", ["wave_shape", "one_i", "two_i"], ["length"]),
        const("block", np.array([BLOCK], dtype=np.int64)),
        helper.make_node("Mod", ["length", "block"], ["rest"]),
        helper.make_node("Sub", ["block", "rest"], ["short"]),
        helper.make_node("Mod", ["short", "block"], ["pad_end"]),
        const("pad_start", np.array([0, 0, 0], dtype=np.int64)),
        helper.make_node("Concat", ["pad_start", "pad_end"], ["pads"], axis=0),
        helper.make_node("Pad", ["waveforms", "pads"], ["padded"], mode="constant"),
        helper.make_node("Mul", ["padded", "padded"], ["power"]),
        const("blocks", np.array([1, -1, BLOCK], dtype=np.int64)),
        helper.make_node("Reshape", ["power", "blocks"], ["framed"]),
        helper.make_node("ReduceMean", ["framed"], ["energy"], axes=[2], keepdims=1),  # [1, T, 1]
        helper.make_node("Transpose", ["energy"], ["row"], perm=[0, 2, 1]),  # [1, 1, T]
        const("reps", np.array([1, 128, 1], dtype=np.int64)),
        helper.make_node("Tile", ["row", "reps"], ["features"]),
        helper.make_node("Shape", ["features"], ["shape"]),
        const("two", np.array([2], dtype=np.int64)),
        const("three", np.array([3], dtype=np.int64)),
        helper.make_node("Slice", ["shape", "two", "three"], ["features_lens"]),
    ]
    write(path, nodes, [info("waveforms", TensorProto.FLOAT, [1, "L"]), info("waveforms_lens", TensorProto.INT64, [1])],
          [info("features", TensorProto.FLOAT, [1, 128, "T"]), info("features_lens", TensorProto.INT64, [1])])


def encoder(path):
    nodes = [
        const("start", np.array([0], dtype=np.int64)),
        const("stop", np.array([1], dtype=np.int64)),
        const("axis", np.array([1], dtype=np.int64)),
        helper.make_node("Slice", ["audio_signal", "start", "stop", "axis"], ["first"]),
        const("reps", np.array([1, 1024, 1], dtype=np.int64)),
        helper.make_node("Tile", ["first", "reps"], ["outputs"]),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    write(path, nodes, [info("audio_signal", TensorProto.FLOAT, [1, 128, "T"]), info("length", TensorProto.INT64, [1])],
          [info("outputs", TensorProto.FLOAT, [1, 1024, "T"]), info("encoded_lengths", TensorProto.INT64, [1])])


def decoder(path, mode):
    nodes = [
        helper.make_node("ReduceMax", ["encoder_outputs"], ["energy"], keepdims=0),
        const("loud_at", np.array(LOUD, dtype=np.float32)),
        helper.make_node("Greater", ["energy", "loud_at"], ["loud_b"]),
        helper.make_node("Cast", ["loud_b"], ["loud"], to=TensorProto.FLOAT),
        const("one", np.array(1.0, dtype=np.float32)),
        helper.make_node("Sub", ["one", "loud"], ["quiet"]),
        helper.make_node("ReduceMax", ["targets"], ["last"], keepdims=0),
        const("hello_id", np.array(1, dtype=np.int32)),
        helper.make_node("Equal", ["last", "hello_id"], ["after_hello_b"]),
        helper.make_node("Cast", ["after_hello_b"], ["after_hello"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["one", "after_hello"], ["not_after_hello"]),
        helper.make_node("Mul", ["loud", "not_after_hello"], ["hello"]),
        helper.make_node("Mul", ["quiet", "after_hello"], ["space"]),
        const("half", np.array(0.5, dtype=np.float32)),
    ]
    if mode == "never_blank":
        nodes += [const("always", np.array(1.0, dtype=np.float32))]
        scores = ["half", "always", "zero_s"]
    elif mode == "tied":
        scores = ["half", "half", "zero_s"]
    else:
        scores = ["half", "hello", "space"]
    extra = 4 if mode == "short_logits" else 5
    nodes += [
        const("zero_s", np.array(0.0, dtype=np.float32)),
        const("flat", np.array([1], dtype=np.int64)),
        helper.make_node("Reshape", [scores[0], "flat"], ["s0"]),
        helper.make_node("Reshape", [scores[1], "flat"], ["s1"]),
        helper.make_node("Reshape", [scores[2], "flat"], ["s2"]),
        const("tail", np.zeros(extra, dtype=np.float32)),
        helper.make_node("Concat", ["s0", "s1", "s2", "tail"], ["outputs"], axis=0),
        helper.make_node("Identity", ["input_states_1"], ["output_states_1"]),
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
    ]
    write(path, nodes,
          [info("encoder_outputs", TensorProto.FLOAT, [1, 1024, 1]), info("targets", TensorProto.INT32, [1, 1]),
           info("target_length", TensorProto.INT32, [1]), info("input_states_1", TensorProto.FLOAT, [2, 1, 640]),
           info("input_states_2", TensorProto.FLOAT, [2, 1, 640])],
          [info("outputs", TensorProto.FLOAT, [3 + extra]), info("output_states_1", TensorProto.FLOAT, [2, 1, 640]),
           info("output_states_2", TensorProto.FLOAT, [2, 1, 640])])


def main(folder):
    os.makedirs(folder, exist_ok=True)
    preprocessor(f"{folder}/nemo128.onnx")
    encoder(f"{folder}/encoder-model.int8.onnx")
    decoder(f"{folder}/decoder_joint-model.int8.onnx", "normal")
    with open(f"{folder}/vocab.txt", "w", encoding="utf-8") as f:
        f.write("<blk> 0\n\u2581hello 1\n\u2581 2\n")
    for mode in ("never_blank", "tied", "short_logits"):
        sub = f"{folder}/{mode}"
        os.makedirs(sub, exist_ok=True)
        for name in ("nemo128.onnx", "encoder-model.int8.onnx", "vocab.txt"):
            shutil.copy(f"{folder}/{name}", f"{sub}/{name}")
        decoder(f"{sub}/decoder_joint-model.int8.onnx", mode)


if __name__ == "__main__":
    main(sys.argv[1])
